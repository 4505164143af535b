# The discovery component and the authenticator.
ozr_library(ozr_discovery
  SOURCES
    ozrBluetoothDiscovery.cpp
    ozrAuthenticator.cpp
  DEPS ozr_bluetooth)
target_link_libraries(ozr INTERFACE ozr_discovery)
