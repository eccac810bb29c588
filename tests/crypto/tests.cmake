# Shared helpers of the crypto tests: an in-memory container and independent OpenSSL key handling.
target_sources(crypto_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cryptotestsupport.cpp)
