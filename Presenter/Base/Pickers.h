#pragma once
// Picker requests of the client's own windows, the server's time stamp and the friend lookups the
// pickers and the friends manager need. User-interface thread, no state.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Service/ConfRecords.h"
#include "Presenter/Select/SelectPresenter.h"
#include "base/CString.h"
#include "base/TimeHelper.h"

// An entry of the friends manager's request list.
struct FriendApplyItem {
    CString id;
    int kind = 1;
    int state = 0;
    CString text;
    Poco::LocalDateTime time = TimeHelper::ToTime(0);
    int flag = 1;
};

namespace CommonCall {

// The picker requests of the client's windows (the values each caller puts in).
// A new chat room from the main window: the signed-in user chosen and fixed.
SelectParam NewChatRoomPicker();
// A new chat room from a one-to-one conversation: the peer chosen and fixed, unless it is the user.
SelectParam NewChatRoomPickerWith(const CString& peer);
// A new chat room from the conference record page: its members chosen, the user fixed, personal
// contacts offered.
SelectParam NewChatRoomPickerFromConfRecord(const std::vector<CString>& memberIds);
// Adding people to a chat room: its present members fixed.
SelectMemberPickerRequest AddToChatRoomPicker(const CString& groupId);
// A new conference from the main window: the user chosen and fixed, the user's name as the subject.
SelectMemberParam NewConfPicker();
// A new conference from a chat room (`groupId`, the request's `chatRoomId`) or from a past conference (`groupId` empty): the user and
// the other members chosen, the user fixed.
SelectMemberParam NewConfPickerWith(const std::vector<CString>& memberIds, const CString& groupId);
// Adding people to a running conference: at most `memberLimit` minus its present members (each one's
// JID, or its call number when it has none, in `callNumbers`).
SelectMemberParam AddToConfPicker(const ConfInfo& conf, int memberLimit);
// Forwarding messages, files or a link: up to 10 conversations of any kind but personal contacts.
SelectForwardParam ForwardPicker();

// The conference member picker on the desktop: people and personal contacts, at most 60, the signed-in
// user chosen and fixed, the user's name as the subject.
void OpenConferencePicker();
// The conferences of state 0 (respectively 1), oldest start first, equal starts in Id order; true when
// there is one.
bool GetConfsOfState0(std::vector<ConfInfo>& confs);
bool GetConfsOfState1(std::vector<ConfInfo>& confs);
// The history records that have a time, newest first, appended until `records` holds `maximum`. 1.
int GetRecentConfRecords(std::vector<ConfRecord>& records, const int& maximum);
// The Id of the first running conference in which `partyId` takes part (member state 3 or 31); empty
// when none.
CString GetConfIdOfMember(const CString& partyId);
// Hangs up the first member `partyId` of the running conference `confId`; nothing when there is none.
void HangUpConfMember(const CString& confId, const CString& partyId);
bool HasConfOfState1();
// The server-corrected time as "yyyyMMdd00HHmm" (14 digits, no seconds).
CString GetServerTimeStamp();
bool IsFriend(const CString& userId);
// The first 50 friend requests, newest first.
void GetFriendApplyItems(std::vector<FriendApplyItem>& items);

}  // namespace CommonCall
