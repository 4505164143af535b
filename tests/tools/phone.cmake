# The phone server: its protocol in process, and its transports and executable.
find_package(pugixml REQUIRED)

ozr_test(test_phone_session
  SOURCES ozrPhoneSession_test.cpp
  DEPS ozr_phone pugixml::pugixml)
target_include_directories(test_phone_session PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
