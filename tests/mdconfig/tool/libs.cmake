# The tool's utilities, mdadm.conf writer and road, with the real Linux side.
set(ZQ_TEST_LIBS zqmdtool)
