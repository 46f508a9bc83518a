#pragma once
// Where this build put the programs and files that the tests start or read.
// They come from a source file that CMake writes into the build folder, not
// from compile flags, so that a checkout in another folder compiles every
// test to the same object and the compiler cache serves it; only that one
// small file is compiled again. Empty where this build has no such program.

namespace velorum::test::built {

extern const char* const release_stand_in;
extern const char* const ra_stand_in;
extern const char* const game_stand_in;
extern const char* const setup_stand_in;
extern const char* const platform_stand_in;
extern const char* const platform_launcher_host;
extern const char* const protected_data_tool;
extern const char* const disc_prepare_child;
extern const char* const launcher_start_child;
extern const char* const game_host;
extern const char* const crash_operation;
extern const char* const update_host;
extern const char* const saves_step;
extern const char* const crash_shim;
extern const char* const velorum_exe;
extern const char* const reference_disc_dir;
extern const char* const page_source_dir;
extern const char* const launcher_test_source_dir;
extern const char* const vulkan_stand_in;

}  // namespace velorum::test::built

#define RELEASE_STAND_IN ::velorum::test::built::release_stand_in
#define RA_STAND_IN ::velorum::test::built::ra_stand_in
#define GAME_STAND_IN ::velorum::test::built::game_stand_in
#define SETUP_STAND_IN ::velorum::test::built::setup_stand_in
#define STAND_IN ::velorum::test::built::platform_stand_in
#define LAUNCHER_HOST ::velorum::test::built::platform_launcher_host
#define PROTECTED_DATA_TOOL ::velorum::test::built::protected_data_tool
#define PREPARE_CHILD ::velorum::test::built::disc_prepare_child
#define START_CHILD ::velorum::test::built::launcher_start_child
#define GAME_HOST ::velorum::test::built::game_host
#define CRASH_OPERATION ::velorum::test::built::crash_operation
#define UPDATE_HOST ::velorum::test::built::update_host
#define SAVES_STEP ::velorum::test::built::saves_step
#define VELORUM_CRASH_SHIM ::velorum::test::built::crash_shim
#define VELORUM_EXE ::velorum::test::built::velorum_exe
#define VELORUM_REFERENCE_DISC_DIR ::velorum::test::built::reference_disc_dir
#define PAGE_SOURCE_DIR ::velorum::test::built::page_source_dir
#define TEST_SOURCE_DIR ::velorum::test::built::launcher_test_source_dir
#define VELORUM_VULKAN_STAND_IN ::velorum::test::built::vulkan_stand_in
