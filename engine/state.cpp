#include "state.h"

namespace engine {

std::atomic<int32_t> level{6};
std::atomic<int32_t> busy{0};
std::atomic<int32_t> finished{0};
std::atomic<int32_t> intret{0};
std::atomic<int32_t> paused{0};
std::atomic<int32_t> cancelled{0};
std::atomic<int32_t> readerror{0};
std::atomic<int64_t> totalbytes{0};
std::atomic<uint64_t> donebytes{0};
std::atomic<int32_t> jobkind{0};
std::atomic<int32_t> sourcelen{0};
std::atomic<int32_t> destlen{0};

std::string srcpath;
std::string dstpath;
std::string stagedsrc;
std::string stageddst;

} // namespace engine
