ozr_fuzz(xml SOURCES ozrXML_fuzz.cpp DEPS ozr_xml)
