set(ZQ_TEST_LIBS zqconsole zqgpt zqtermtext zqruntime)
