#pragma once

namespace Pictora {

// Gives the legacy feed its creating-job poller: the feed's search for a job
// still being created and its polling go to one poller, which stores the
// results when they are ready. The feed's other entry points stay.
void wireFeedAIAvatarPolling();

} // namespace Pictora
