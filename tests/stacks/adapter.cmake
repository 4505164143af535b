# The adapters' shared base against a fake stack library.
ozr_stack_library(test_stacks_fakelib NAME "irprops.cpl" SOURCES ozrFakeStackLibrary.cpp
  OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fakelibs)
ozr_test(test_stacks_adapter SOURCES ozrStackAdapter_test.cpp DEPS ozr_stacks ozr_core LABELS tsan)
add_dependencies(test_stacks_adapter test_stacks_fakelib)
target_compile_definitions(test_stacks_adapter PRIVATE OZR_FAKE_STACK_DIR="${CMAKE_CURRENT_BINARY_DIR}/fakelibs")
