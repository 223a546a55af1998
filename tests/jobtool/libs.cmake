set(ZQ_TEST_LIBS zqjobtool zqprotocol zqruntime)
