set(ZQ_TEST_LIBS zqprotocol zqruntime)
