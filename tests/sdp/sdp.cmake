ozr_test(test_sdp_parser
  SOURCES ozrSDPParser_test.cpp
  DEPS ozr_sdp)
