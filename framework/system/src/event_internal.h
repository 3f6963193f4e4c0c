// Event dispatcher internals that the tests reach: making new descriptor providers poll with
// select, as they do when no epoll instance can be created.
#pragma once

namespace zynevent {

void setForceSelect(bool force);

}  // namespace zynevent
