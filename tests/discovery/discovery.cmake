# The discovery component and the authenticator.
ozr_test(test_discovery_arguments SOURCES ozrDiscoveryArguments_test.cpp DEPS ozr_discovery)
