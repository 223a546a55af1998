set(ZQ_TEST_LIBS zqsystem zqruntime)
