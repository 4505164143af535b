# telvora-cli: File Transfer over a serial link from the command line. ozr_cli holds its
# output formats and name checks, tested on their own.
ozr_library(ozr_cli SOURCES cli/ozrCliOutput.cpp DEPS ozr_xml)
target_include_directories(ozr_cli PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)

add_executable(telvora-cli cli/main.cpp)
target_link_libraries(telvora-cli PRIVATE ozr_cli ozr_obex ozr_discovery)
