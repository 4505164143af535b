ozr_fuzz(sdp SOURCES ozrSDPParser_fuzz.cpp DEPS ozr_sdp)
