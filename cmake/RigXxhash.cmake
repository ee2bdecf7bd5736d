# The imported target RigXxhash::xxhash, for the checksums of a recording.
include(RigLibraryByPath)
rig_library_by_path(RigXxhash::xxhash xxhash.h xxhash libxxhash-dev)
