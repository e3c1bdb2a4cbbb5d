// STAND-IN for the chunk's "ContainsSomething" number property (see iterchunk_standin.h): the chunk
// engine's content test run over the chunk, its counter read back.
#include "collection/iterchunk_standin.h"

#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/actonrecord.h"
#include "session/lsxsessi.h"

double IterChunkContainsSomething(NuvexRTChunk* chunk) {
  if (!chunk || !chunk->session || !chunk->session->globals) return 0;
  auto& counter = chunk->session->globals->alteration_words[kContentCounterWord];
  counter = 0;
  chunk->AlterRichText(ALTER_CONTAINS_SOMETHING, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const bool something = counter != 0;
  counter = 0;
  return something ? 1 : 0;
}
