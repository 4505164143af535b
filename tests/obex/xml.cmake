ozr_test(test_obex_xml SOURCES ozrXML_test.cpp DEPS ozr_xml)
ozr_test(test_obex_folder_listing SOURCES ozrFileSystemObjects_test.cpp DEPS ozr_xml)
