// Logging macros of the library. Every line goes through the Android log (__android_log_print).
// Each .cpp defines LOG_TAG before its includes, as AOSP code does. The K* macros add the
// "%s[%d]: " prefix with the calling function's name and line; the *_PLAIN forms write the message
// as it is, for the components whose lines carry no prefix.
#pragma once

#include <android/log.h>

#ifndef LOG_TAG
#define LOG_TAG nullptr
#endif

#define KLOG_AT(prio, func, fmt, ...) \
    __android_log_print(prio, LOG_TAG, "%s[%d]: " fmt, func, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define KLOGD(fmt, ...) KLOG_AT(ANDROID_LOG_DEBUG, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGI(fmt, ...) KLOG_AT(ANDROID_LOG_INFO, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGE(fmt, ...) KLOG_AT(ANDROID_LOG_ERROR, __FUNCTION__, fmt __VA_OPT__(, ) __VA_ARGS__)

#define KLOGD_PLAIN(fmt, ...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGI_PLAIN(fmt, ...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KLOGE_PLAIN(fmt, ...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__)
