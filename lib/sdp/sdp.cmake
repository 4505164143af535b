# SDP service-record parser.
ozr_library(ozr_sdp
  SOURCES
    ozrSDPParser.cpp
  DEPS ozr_core)
target_link_libraries(ozr INTERFACE ozr_sdp)
