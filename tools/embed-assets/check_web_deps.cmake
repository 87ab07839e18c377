# Fails the web build early, with the fix, when the npm packages are missing.
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "web/node_modules is missing: run scripts/install-deps (npm ci in web/)")
endif()
