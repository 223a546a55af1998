set(ZQ_TEST_LIBS zqchecksum zqruntime)
