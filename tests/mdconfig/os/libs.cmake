# The machine description with its real Linux side.
set(ZQ_TEST_LIBS zqmd)
