# The XML reader and the folder-listing objects built from it.
ozr_library(ozr_xml
  SOURCES
    ozrXML.cpp
    ozrFileSystemObjects.cpp
  DEPS ozr_core ozr_utf8)
target_link_libraries(ozr INTERFACE ozr_xml)
