set(ZQ_TEST_LIBS zqclientd_core zqsession zqchecksum zqsystem zqprotocol zqruntime)
