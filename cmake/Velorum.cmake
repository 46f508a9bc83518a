# Shared build rules: dependencies, warnings and the test helper.
option(VELORUM_BUILD_TESTS "Build the test programs" ON)
option(VELORUM_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELORUM_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VELORUM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELORUM_FUZZ)
  # Coverage feedback from every library, not only from the fuzz programs.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-include ${PROJECT_SOURCE_DIR}/cmake/clang-concepts.h)
endif()
set(VELORUM_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Where scripts/setup puts what it builds")

find_package(Threads REQUIRED)

if(WIN32)
  # Cross-build: header-only libraries come from the host's Debian packages
  # through a folder that exposes only them, never the host's whole /usr/include.
  set(_host_inc "${CMAKE_BINARY_DIR}/host-include")
  file(MAKE_DIRECTORY "${_host_inc}")
  foreach(dir fmt nlohmann toml++)
    if(NOT EXISTS "${_host_inc}/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${_host_inc}/${dir}" SYMBOLIC)
    endif()
  endforeach()
  add_library(velorum_fmt INTERFACE)
  target_include_directories(velorum_fmt SYSTEM INTERFACE "${_host_inc}")
  target_compile_definitions(velorum_fmt INTERFACE FMT_HEADER_ONLY=1)
  add_library(fmt::fmt ALIAS velorum_fmt)
  add_library(nlohmann_json::nlohmann_json ALIAS velorum_fmt)
  add_library(velorum_toml INTERFACE)
  target_link_libraries(velorum_toml INTERFACE velorum_fmt)
  find_package(ZLIB REQUIRED)
  if(VELORUM_BUILD_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -w)
      if(NOT TARGET GTest::${t})
        add_library(GTest::${t} ALIAS ${t})
      endif()
    endforeach()
  endif()
else()
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  add_library(velorum_toml INTERFACE)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ICU REQUIRED COMPONENTS uc)
  if(VELORUM_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endif()

# toml++ as headers, its implementation compiled once into the settings library
# (settings/toml_document.cpp): no shared library for the program to load at start.
target_compile_definitions(velorum_toml INTERFACE TOML_HEADER_ONLY=0)
add_library(tomlplusplus::tomlplusplus ALIAS velorum_toml)

# Our own code builds warning-free; third-party code is kept out of this.
function(velorum_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports impossible overlaps inside std::string at -O3 (its bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

function(velorum_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  velorum_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# One test program per call. Linux lists each case to ctest; under Wine the
# program runs as one ctest entry, since listing cases would start Wine twice.
# PREFIX sets a program's cases apart when it runs another program's cases again.
function(velorum_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PREFIX;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  velorum_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velorum_built_paths GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
      LABELS "${ARG_LABELS}")
  else()
    # An empty value would take the next property's name as its own: the lock
    # is passed only when there is one, and the labels come last.
    set(lock)
    if(ARG_RESOURCE_LOCK)
      set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${lock} LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Compiles FILE into the target as `std::string_view NAME()` in NAMESPACE.
function(velorum_embed_file target file name namespace)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DNAME=${name} -DNAMESPACE=${namespace}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
