# Libraries every test of the console's application code links.
set(ZQ_TEST_LIBS zqconsole zqui zqsession zqprotocol zqgpt zqtermtext zqruntime)
# The set-up screens' driver that the tmux tests run.
add_executable(console_driver ${CMAKE_CURRENT_SOURCE_DIR}/console/app/console_driver.cc)
target_link_libraries(console_driver PRIVATE zqconsole)
# The forms, statistics and task monitor driver that the tmux tests run.
add_executable(forms_driver ${CMAKE_CURRENT_SOURCE_DIR}/console/app/forms_driver.cc)
target_link_libraries(forms_driver PRIVATE zqconsole)
# The utilities' driver that the tmux tests run.
add_executable(utilities_driver ${CMAKE_CURRENT_SOURCE_DIR}/console/app/utilities_driver.cc)
target_link_libraries(utilities_driver PRIVATE zqconsole)
