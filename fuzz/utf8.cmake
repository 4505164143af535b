ozr_fuzz(utf8 SOURCES ozrUTF8_fuzz.cpp DEPS ozr_utf8)
