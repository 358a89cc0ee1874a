// Windows: where a job object limits memory, thread starts may fail, and the
// pool has to try its threads first.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pelk::platform {
namespace {

TEST(ThreadHeadroom, OnlyAJobWithAMemoryLimitSetsOne) {
  BOOL in_job = FALSE;
  ASSERT_TRUE(::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job));
  if (!in_job) {
    EXPECT_FALSE(thread_headroom().has_value());
  }

  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  // Far more than any test uses: the limit is only there to be seen.
  limits.ProcessMemoryLimit = static_cast<SIZE_T>(64) << 30;
  ASSERT_TRUE(
      ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  if (!::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
    ::CloseHandle(job);
    GTEST_SKIP() << "this process cannot join a job (error " << ::GetLastError() << ")";
  }
  // Wine takes the process into the job but does not report the job's
  // limits back to it; there is nothing for the process to go by.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION seen{};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &seen, sizeof seen,
                                   nullptr) ||
      (seen.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
    ::CloseHandle(job);
    GTEST_SKIP() << "the system does not report the job's memory limit to the process";
  }
  EXPECT_TRUE(thread_headroom().has_value());
  ::CloseHandle(job);
}

}  // namespace
}  // namespace pelk::platform
