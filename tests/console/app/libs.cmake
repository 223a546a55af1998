set(ZQ_TEST_LIBS zqconsole zqui zqsession zqprotocol zqgpt zqtermtext zqruntime)
