#pragma once

namespace vonnel {

// What the page knows of one SendGrid tracking setting; a read that failed leaves it undetermined.
enum class TrackingState { UNDETERMINED, ON, OFF };

} // namespace vonnel
