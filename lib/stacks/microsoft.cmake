# The Microsoft stack's binary interface (its library's entry points and the
# Winsock calls its code uses), shared with the stand-in that implements it.
add_library(ozr_microsoft_abi INTERFACE)
target_include_directories(ozr_microsoft_abi INTERFACE
  ${CMAKE_CURRENT_SOURCE_DIR}/microsoft ${PROJECT_SOURCE_DIR}/lib/platform)
