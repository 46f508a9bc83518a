# The settings code joins velorum_core through src/core/settings.cmake; until
# that file is included there, this target has nothing to link against.
get_property(_core_has_settings GLOBAL PROPERTY VELORUM_CORE_HAS_SETTINGS)
if(_core_has_settings)
  velorum_fuzz(settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp LIBS velorum_core)
endif()
