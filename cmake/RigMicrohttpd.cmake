# The imported target RigMicrohttpd::microhttpd, for the preview's HTTP server.
include(RigLibraryByPath)
rig_library_by_path(RigMicrohttpd::microhttpd microhttpd.h microhttpd libmicrohttpd-dev)
