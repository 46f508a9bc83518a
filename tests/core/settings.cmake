velorum_test(core_settings_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/display_plan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_table_test.cpp
  LIBS velorum_core)
