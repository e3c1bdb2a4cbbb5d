// Shared fixture of the renderer tests: a session, a fresh render context from its pool and a 65,406-byte
// output buffer, released in order.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/rendercontext.h"
#include "session/lsxsessi.h"

namespace rendertest {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    ctx_ = NewRenderContext(session_.get());
    ASSERT_NE(ctx_, nullptr);
    buffer_.assign(kRenderBufferSize, '\0');
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ctx_->OutputFormat = 2;
  }
  void TearDown() override {
    DeleteRenderContext(session_.get(), ctx_);
    session_.reset();
  }
  // Resets the context as between renderings and hands it the session and the buffer again.
  void ResetContext() {
    session_->ResetXMLProperties(ctx_);
    ctx_->session = session_.get();
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
  }
  // Text written at the output cursor.
  void Put(const std::string& text) { AppendRenderOutput(ctx_, 3, text.c_str()); }
  std::string Buffer() const { return std::string(ctx_->output_buffer); }

  std::unique_ptr<LSXLsiSession> session_;
  RenderContext* ctx_ = nullptr;
  std::string buffer_;
};

}  // namespace rendertest
