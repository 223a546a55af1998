set(ZQ_TEST_LIBS zqchecksum zqshred zqruntime)
