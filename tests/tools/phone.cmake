# The phone server: its protocol in process, and its transports and executable.
find_package(pugixml REQUIRED)

ozr_test(test_phone_session
  SOURCES ozrPhoneSession_test.cpp
  DEPS ozr_phone pugixml::pugixml)
target_include_directories(test_phone_session PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

ozr_test(test_phone_server
  SOURCES ozrPhoneServer_test.cpp
  DEPS ozr_phone
  LABELS tsan)
target_include_directories(test_phone_server PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_phone_server PRIVATE PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>")
add_dependencies(test_phone_server telvora-phone)

# Objects over 4 GiB through the client, the phone session and telvora-cli's download
# destination, in process, as sparse files.
ozr_test(test_large_objects SOURCES ozrLargeObjects_test.cpp DEPS ozr_phone ozr_cli ozr_obex)
