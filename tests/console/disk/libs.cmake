set(ZQ_TEST_LIBS zqgpt zqruntime)
