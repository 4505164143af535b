# The phone server's request handling over a temporary folder.
ozr_fuzz(phone SOURCES ozrPhone_fuzz.cpp DEPS ozr_phone)
