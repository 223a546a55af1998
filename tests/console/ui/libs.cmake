# Libraries every test of the console toolkit links.
set(ZQ_TEST_LIBS zqui zqtermtext zqruntime)
# The screen-scenario driver that the tmux tests run.
add_executable(uitk_demo ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/uitk_demo.cc
                         ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/demo_menus.cc
                         ${CMAKE_CURRENT_SOURCE_DIR}/console/ui/demo_forms.cc)
target_link_libraries(uitk_demo PRIVATE zqui)
