# telvora-cli: File Transfer over a serial link from the command line. ozr_cli holds its
# output formats, name checks and download destination, tested on their own.
ozr_library(ozr_cli SOURCES cli/ozrCliOutput.cpp cli/ozrCliDownload.cpp DEPS ozr_xml ozr_obex ozr_platform)
target_include_directories(ozr_cli PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)

add_executable(telvora-cli cli/main.cpp)
target_link_libraries(telvora-cli PRIVATE ozr_cli ozr_obex ozr_discovery)
