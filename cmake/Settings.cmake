# Build-time settings of the launcher. They are compiled in; the running launcher reads no
# environment variable and no file for them.
#
# -DQUILLMOR_DEPLOYMENT_FILE=path/urls.env takes every setting from a KEY=VALUE file, such as the
# one that tools/local-services writes for its staging deployment. Values given there win over
# values left in the cache by an earlier configure.

set(QUILLMOR_DEPLOYMENT_FILE "" CACHE FILEPATH "KEY=VALUE file with the QUILLMOR_ build settings")

set(_quillmor_settings
  QUILLMOR_ENVIRONMENT QUILLMOR_API_URL QUILLMOR_CDN_URL QUILLMOR_SITE_URL
  QUILLMOR_ASSET_BASE_URL QUILLMOR_PUBKEY_PROD_1 QUILLMOR_PUBKEY_STAGING_1
  QUILLMOR_UPDATE_PUBKEY QUILLMOR_EXTRA_CA_FILE)

# Defaults: the local services' staging deployment on their fixed ports.
set(QUILLMOR_ENVIRONMENT "staging" CACHE STRING "prod, staging or local")
set(QUILLMOR_CDN_URL "https://127.0.0.1:47801" CACHE STRING "CDN origin")
set(QUILLMOR_API_URL "https://127.0.0.1:47802/v1/quillmor" CACHE STRING "web API: origin/v1/tenant")
set(QUILLMOR_SITE_URL "https://127.0.0.1:47803" CACHE STRING "web site origin")
# Kept by name as well: the build-settings test compiles hosts with this setting left unset.
set(QUILLMOR_DEFAULT_ASSET_BASE_URL "https://resources.download.minecraft.net")
set(QUILLMOR_ASSET_BASE_URL "${QUILLMOR_DEFAULT_ASSET_BASE_URL}" CACHE STRING
  "base URL of the public asset host (scheme and host, no trailing slash)")
set(QUILLMOR_PUBKEY_PROD_1 "" CACHE STRING "base64 Ed25519 public key prod-1")
set(QUILLMOR_PUBKEY_STAGING_1 "" CACHE STRING "base64 Ed25519 public key staging-1")
set(QUILLMOR_UPDATE_PUBKEY "" CACHE STRING "base64 minisign public key file for self-update")
set(QUILLMOR_EXTRA_CA_FILE "" CACHE FILEPATH "extra CA certificate file trusted beside the system's")

if(QUILLMOR_DEPLOYMENT_FILE)
  if(NOT EXISTS "${QUILLMOR_DEPLOYMENT_FILE}")
    message(FATAL_ERROR "QUILLMOR_DEPLOYMENT_FILE ${QUILLMOR_DEPLOYMENT_FILE} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLMOR_DEPLOYMENT_FILE}")
  file(STRINGS "${QUILLMOR_DEPLOYMENT_FILE}" _lines)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([A-Z0-9_]+)=(.*)$")
      set(_key "${CMAKE_MATCH_1}")
      set(_value "${CMAKE_MATCH_2}")
      if(_value MATCHES "^\"(.*)\"$")
        set(_value "${CMAKE_MATCH_1}")
      endif()
      if(_key IN_LIST _quillmor_settings)
        set(${_key} "${_value}" CACHE STRING "" FORCE)
      endif()
    endif()
  endforeach()
endif()

if(QUILLMOR_ENVIRONMENT STREQUAL "prod")
  if(QUILLMOR_TEST_BUILD)
    message(FATAL_ERROR "a prod build cannot be a test build (QUILLMOR_TEST_BUILD=OFF)")
  endif()
  if(QUILLMOR_EXTRA_CA_FILE)
    message(FATAL_ERROR "a prod build trusts no extra CA (QUILLMOR_EXTRA_CA_FILE)")
  endif()
  if(QUILLMOR_PUBKEY_PROD_1 STREQUAL "")
    message(FATAL_ERROR "a prod build must be given QUILLMOR_PUBKEY_PROD_1")
  endif()
endif()

# Quote a value for a C++ raw string literal.
function(quillmor_cxx_literal out value)
  set(${out} "R\"quillmor(${value})quillmor\"" PARENT_SCOPE)
endfunction()
foreach(_key IN LISTS _quillmor_settings)
  quillmor_cxx_literal(${_key}_LITERAL "${${_key}}")
endforeach()
quillmor_cxx_literal(QUILLMOR_VERSION_LITERAL "${PROJECT_VERSION}")
set(QUILLMOR_OWN_VERSION_LITERAL ${QUILLMOR_VERSION_LITERAL})

# Test builds can link the launcher a second time under another version (quillmor-launcher-next),
# the new bundle that self-update tests publish.
if(QUILLMOR_TEST_BUILD)
  math(EXPR _next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(QUILLMOR_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_next_patch}" CACHE STRING
    "the version of quillmor-launcher-next (test builds)")
  quillmor_cxx_literal(QUILLMOR_NEXT_VERSION_LITERAL "${QUILLMOR_NEXT_VERSION}")
endif()
