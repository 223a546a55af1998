# Libraries every test of tools/ links.
set(ZQ_TEST_LIBS zqsparse zqhwdrvmap)
