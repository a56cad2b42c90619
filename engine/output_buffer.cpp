// The output buffer's writes to the file, and what it does with a failing one.
#include "engine/output_buffer.h"

#include "console/console.h"
#include "platform/platform.h"

namespace zantrix {

OutputBuffer::~OutputBuffer() {
  if (used_ > 0 && !failed_) (void)output_.Write(data_.get(), used_);
}

void OutputBuffer::FlushQuietly() {
  if (used_ > 0 && !failed_) (void)output_.Write(data_.get(), used_);
  used_ = 0;
}

void OutputBuffer::Write(const char* data, size_t n) { Check(output_.Write(data, n)); }

void OutputBuffer::WriteLast(const char* data, size_t n) { Check(output_.WriteLast(data, n)); }

void OutputBuffer::Check(const Status& written) {
  if (!written.ok()) {
    failed_ = true;
    console_.Fatal(ExitCode::kOutputFailed, written.message());
  }
}

}  // namespace zantrix
