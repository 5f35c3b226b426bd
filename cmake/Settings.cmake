# Deployment settings. They are fixed at build time; the program has no
# runtime options.

# The version as the listener sees it, from the project's four-part version.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "The project version must have four parts (major.minor.patch.build); "
    "got '${PROJECT_VERSION}'.")
endif()
set(MOSSGATE_VERSION_TEXT
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}+${PROJECT_VERSION_TWEAK}")
# The release's date beside the version (AppStream metainfo, package
# changelog): the day of configuring, or the day of SOURCE_DATE_EPOCH when it
# is set (scripts/release sets it to the last commit's time).
string(TIMESTAMP MOSSGATE_RELEASE_DATE "%Y-%m-%d" UTC)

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

# The preferences file's name inside the application-support folder, and the
# company name: on Windows the host's version resource carries it (and the
# folder is derived from there); on Linux it names the folder directly.
set(MOSSGATE_PREFERENCES_FILE_NAME "preferences.json" CACHE STRING
    "File name of the listener's preferences inside the application-support folder")
set(MOSSGATE_COMPANY_NAME "com.quorvel" CACHE STRING
    "Company name of the version resource; names the application-support folder")
set(MOSSGATE_LEGAL_NOTICE "Copyright (C) Quorvel. All rights reserved." CACHE STRING
    "Legal notice (LegalCopyright) of the Windows executable's version resource")
if(MOSSGATE_PREFERENCES_FILE_NAME STREQUAL "" OR MOSSGATE_PREFERENCES_FILE_NAME MATCHES "[/\\\\]")
  message(FATAL_ERROR
    "MOSSGATE_PREFERENCES_FILE_NAME must be a plain file name; got '${MOSSGATE_PREFERENCES_FILE_NAME}'.")
endif()

# The makers' web pages that the channel card opens: each base address (no
# trailing slash) and the identifier that goes into its fixed path or query.
set(MOSSGATE_VIDEO_SITE_ADDRESS "https://www.youtube.com" CACHE STRING
    "Base address of the video site that hosts the makers' channel")
set(MOSSGATE_VIDEO_CHANNEL_ID "UCquorvelPellickGarageRadio" CACHE STRING
    "Identifier of the makers' channel on the video site (its page is /channel/<id>)")
set(MOSSGATE_SOCIAL_SITE_ADDRESS "https://www.facebook.com" CACHE STRING
    "Base address of the social network of the makers' page")
set(MOSSGATE_SOCIAL_PROFILE_ID "100000000000000" CACHE STRING
    "Profile identifier of the makers' social page (/profile.php?id=<id>)")
set(MOSSGATE_DONATION_SITE_ADDRESS "https://www.paypal.com" CACHE STRING
    "Base address of the donation service")
set(MOSSGATE_DONATION_ACCOUNT_ID "quorvel" CACHE STRING
    "Account identifier of the makers' donation page (/donate/?business=<id>)")
foreach(setting MOSSGATE_VIDEO_SITE_ADDRESS MOSSGATE_SOCIAL_SITE_ADDRESS MOSSGATE_DONATION_SITE_ADDRESS)
  if(NOT ${setting} MATCHES "^https?://[^/?#]+$")
    message(FATAL_ERROR "${setting} must be an http or https address without path, query or "
      "trailing slash; got '${${setting}}'.")
  endif()
endforeach()
foreach(setting MOSSGATE_VIDEO_CHANNEL_ID MOSSGATE_SOCIAL_PROFILE_ID MOSSGATE_DONATION_ACCOUNT_ID)
  if(${setting} STREQUAL "")
    message(FATAL_ERROR "${setting} must not be empty.")
  endif()
endforeach()
