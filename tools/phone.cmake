# The phone server: an OBEX File Transfer server over a local folder, used by tests,
# simulated phones and the demo. ozr_phone is its core for in-process use.
ozr_library(ozr_phone
  SOURCES
    phone/ozrPhoneFileSystem.cpp
    phone/ozrPhoneListing.cpp
    phone/ozrPhoneSession.cpp
    phone/ozrPhoneServer.cpp
  DEPS ozr_obexcodec ozr_platform)
target_include_directories(ozr_phone PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/phone)

add_executable(telvora-phone phone/main.cpp)
target_link_libraries(telvora-phone PRIVATE ozr_phone)
