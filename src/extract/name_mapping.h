#pragma once

namespace unqel {

constexpr int PATH_OK = 0;
constexpr int PATH_TRUNCATED = 1;
constexpr int PATH_SKIP = 2;
constexpr int PATH_ERROR = 3;
constexpr int PATH_TOO_LONG = 4;
constexpr int PATH_NO_MEMORY = 10;
constexpr int PATH_DIR_CREATED = 77;
constexpr int PATH_VOLUME_LABEL = 78;
constexpr int PATH_BAD_REQUEST = 99;

constexpr int REQ_SET_ROOT = 0;
constexpr int REQ_START_PATH = 1;
constexpr int REQ_ADD_DIRECTORY = 2;
constexpr int REQ_ADD_FILE_NAME = 3;
constexpr int REQ_TAKE_PATH = 4;
constexpr int REQ_RELEASE_ROOT = 5;

constexpr int MAX_DIRECTORY_PATH = 1022;
constexpr int MAX_FILE_PATH = 1024;

// Whether checkdir may create the extraction root (set by start-up for -d).
extern bool may_create_root;

int mapname(int user_named);

// The run's status after REQ_SET_ROOT: a root that cannot be created
// (PATH_ERROR) ends the run with STATUS_SEVERE_ERROR, one that finds no
// memory (PATH_NO_MEMORY) with the same number 10; anything else goes on.
int root_request_status(int path_result);
int checkdir(char* argument, int request);

// Forgets the extraction root and any path under construction (both
// released), the root's creation permission and the directories known to
// exist.
void reset_name_mapping();

}  // namespace unqel
