# The machine description with the scripted Linux side (testing/mdconfig).
set(ZQ_TEST_LIBS zqmdfake)
