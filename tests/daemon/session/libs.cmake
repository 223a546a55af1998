set(ZQ_TEST_LIBS zqsession zqprotocol zqruntime)
