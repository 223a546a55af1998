set(ZQ_TEST_LIBS zqtermtext zqruntime)
