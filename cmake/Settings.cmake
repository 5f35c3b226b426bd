# Deployment settings. They are fixed at build time; the program has no
# runtime options.
set(MOSSGATE_CATALOG_BASE_ADDRESS "" CACHE STRING
    "Absolute http(s) base address of the catalog server, without a trailing slash")

if(MOSSGATE_CATALOG_BASE_ADDRESS STREQUAL "")
  message(FATAL_ERROR
    "MOSSGATE_CATALOG_BASE_ADDRESS is not set. Configure with "
    "-DMOSSGATE_CATALOG_BASE_ADDRESS=https://catalog.example.org (no trailing slash), "
    "or use the 'dev' preset, which points at the local demo catalog.")
endif()
if(NOT MOSSGATE_CATALOG_BASE_ADDRESS MATCHES "^https?://[^/?#]+(/[^?#]*)?$")
  message(FATAL_ERROR
    "MOSSGATE_CATALOG_BASE_ADDRESS must be an absolute http or https address "
    "without query or fragment; got '${MOSSGATE_CATALOG_BASE_ADDRESS}'.")
endif()
if(MOSSGATE_CATALOG_BASE_ADDRESS MATCHES "/$")
  message(FATAL_ERROR
    "MOSSGATE_CATALOG_BASE_ADDRESS must not end with '/'; got '${MOSSGATE_CATALOG_BASE_ADDRESS}'.")
endif()

set(MOSSGATE_COMPANY_NAME "com.quorvel" CACHE STRING
    "The maker's organisation identifier: the company field of the executable's version information and the folder above the product's data folder")
