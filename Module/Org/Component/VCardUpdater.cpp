/*
 * Fetches vCards from the server, writes them to the organisation store and hands them to the
 * caller, in three ways: for the departments the store lists as still to be loaded, for changes
 * since a saved time, and for given JIDs. Each call makes one job that asks for a batch or page,
 * stores what came and then asks for the next, so a job has one request or step under way at a
 * time. Packages are unpacked and parsed on thread 5, while requests, store calls and the
 * completion are made on the user-interface thread. A new run by department cancels the one before
 * it through a flag both sides share.
 */
#include "Module/Org/Component/VCardUpdater.h"

#include <algorithm>

#include "Module/Org/Component/OrgCodec.h"
#include "Module/Org/Component/OrgPackages.h"
#include "Module/Org/IOrgProto.h"
#include "Module/Org/IOrgStorage.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kVCardUpdaterTag = "Org";

}  // namespace

// One job from its start to its completion. It lives as long as a request or step of it waits (each
// holds it, see OrgPackages::Hold).
class VCardUpdater::Job : public std::enable_shared_from_this<VCardUpdater::Job> {
public:
    Job(VCardUpdater* owner, Done done, AsyContext* context, std::shared_ptr<CancelContext> cancel = nullptr)
        : m_owner(owner), m_done(done), m_context(context), m_cancel(std::move(cancel)), m_domain(OrgPackages::AccountDomain()) {
        m_owner->m_jobs.insert(this);
    }
    // A job that ended unfinished (a request of it was dropped) leaves its caller unanswered, as a reply
    // map does, and nothing in the temporary folder.
    ~Job() {
        // After Finish the job has left the owner's set and its context is gone, so there is
        // nothing to undo.
        if (m_finished) return;
        OrgPackages::Remove(m_archives);
        if (m_owner) m_owner->m_jobs.erase(this);
        delete m_context;
    }

    void Orphan() { m_owner = nullptr; }

    // ---- by department
    void StartByDepartment() {
        m_services.store->GetLoadDepartments(IOrgStorage::Callback<IOrgStorage::IdsResult>(this, &Job::OnLoadDepartments),
                                    Held());
    }

    // ---- by time
    void StartByTime() {
        IniSettings* settings = GetUserConfig();
        // The server's time is taken before the first page is asked for, so a change made while
        // the pages are coming in falls into the next run.
        m_now = VizHelper::GetServerCTime();
        const std::int64_t last = settings ? settings->GetInt64(kLastUpdateTime) : 0;
        // With no saved time, or no settings at all, no cards are asked for: the present time is
        // saved as the starting point if it can be, and the job ends with -1.
        if (last == 0) {
            SaveTime();
            return Finish(-1);
        }
        // The flag decides where to start: unset, the request begins at time 0; set, at the saved
        // time. SaveTime sets it together with the time, so after one complete run the following
        // ones ask just for what is newer.
        const bool forced = settings && settings->GetInt(kForceUpdated, 0) != 0;
        m_startTime = forced ? last : 0;
        AskPage();
    }

    // ---- single cards
    void Fetch(const std::vector<CString>& jids) {
        std::vector<VCardVersionRef> users;
        users.reserve(jids.size());
        for (const CString& jid : jids) users.push_back({jid, CString()});
        m_services.proto->GetVCard(users, IOrgProto::ReplyFn(this, &Job::OnFetched), Held());
    }

private:
    // Jobs by time or by JID carry no flag and so are never cancelled. A cancelled job stops when
    // its next reply, download or step comes back, not at once.
    bool Cancelled() const { return m_cancel && m_cancel->m_cancel != 0; }

    void OnLoadDepartments(AsyContext*, IOrgStorage::IdsResult* r) {
        if (Cancelled() || r->code != 0) return Finish(-1);
        if (r->ids.empty()) return Finish(0);
        m_departmentIds = std::move(r->ids);
        NextBatch();
    }
    void NextBatch() {
        // The callers make sure that ids are left, so a batch is not empty. Example: with 120 ids
        // and a batch of 50, the ranges are 0 to 50, 50 to 100 and 100 to 120.
        const std::size_t end = std::min(m_departmentIds.size(), m_position + kDepartmentsPerRequest);
        std::vector<CString> batch(m_departmentIds.begin() + static_cast<std::ptrdiff_t>(m_position),
                                   m_departmentIds.begin() + static_cast<std::ptrdiff_t>(end));
        m_position = end;
        m_services.proto->LoadMainVCards(batch, IOrgProto::ReplyFn(this, &Job::OnBatchUrls), Held());
    }
    void OnBatchUrls(AsyContext*, void* reply) {
        auto* r = static_cast<OrgTextsResult*>(reply);
        if (Cancelled() || r->code != 0) return Finish(-1);
        ReadPackages(std::move(r->texts), true, [](Job& job) {
            // Checked after the batch has been stored, so a cancelled run keeps what it had
            // already read.
            if (job.Cancelled()) return job.Finish(-1);
            if (job.m_position < job.m_departmentIds.size()) return job.NextBatch();
            job.Finish(0);
        });
    }

    void AskPage() {
        m_services.proto->GetVCards(TimeHelper::FromCTime(m_startTime), m_startIndex, kPageSize,
                           IOrgProto::ReplyFn(this, &Job::OnPage), Held());
    }
    void OnPage(AsyContext*, void* reply) {
        auto* r = static_cast<VCardsPageResult*>(reply);
        if (r->code != 0) return Finish(-1);
        m_total = r->total;
        auto next = [](Job& job) {
            // Example with a page size of 100: a total of 250 gives start indexes 0, 100 and 200,
            // and stops because 300 is not below 250; a total of 200 stops after index 100,
            // without asking for an empty page.
            if (job.m_startIndex + kPageSize < job.m_total) {
                job.m_startIndex += kPageSize;
                return job.AskPage();
            }
            // Saved after the last page and not before: a run that fails midway leaves the old
            // time, and the next one asks for the same span again.
            job.SaveTime();
            job.Finish(0);
        };
        // A page brings its cards either as packages to download or directly in the reply; when
        // there are URLs, the direct list is not looked at.
        if (!r->urls.empty()) return ReadPackages(std::move(r->urls), false, next);
        Keep(std::move(r->vcards));
        next(*this);
    }
    // A write of the settings file waits for the disk: on the directory store's thread, after the cards stored
    // before it (the profile functions serialise the file's writers); without a dispatcher, here.
    void SaveTime() {
        IniSettings* settings = GetUserConfig();
        if (!settings) return;
        // The settings object and the time are captured by value, because the job may be finished
        // and freed before the task runs. The job does not wait for the write.
        DispatchTaskOrRunHere(m_services.dispatcher, LogicalThread::OrgDb, [file = *settings, now = m_now]() mutable {
            IniSettings::Batch batch(file);
            batch.SetInt64(kLastUpdateTime, now);
            batch.SetInt(kForceUpdated, 1);
            batch.Commit();
        });
    }

    void OnFetched(AsyContext*, void* reply) {
        auto* r = static_cast<VCardsResult*>(reply);
        if (r->code != 0) return Finish(-1);
        Keep(std::move(r->vcards));
        Finish(0);
    }

    // Stores the cards and keeps them for the completion.
    void Keep(std::vector<VCard> cards) {
        if (cards.empty()) return;
        // This comes before Append, which moves the cards away.
        m_services.store->SetVCards(cards, {}, nullptr);
        Append(std::move(cards));
    }
    void Append(std::vector<VCard> cards) {
        // The first cards are taken over whole; later ones are moved in one by one behind them.
        if (m_vcards.empty()) m_vcards = std::move(cards);
        else m_vcards.insert(m_vcards.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
    }

    // Downloads the packages, reads their files on thread 5 (full vCard files with their department ids,
    // or changed vCard files), stores what they held here, then then(*this).
    template <class Then>
    void ReadPackages(std::vector<CString> urls, bool byDepartment, Then then) {
        OrgPackages::Download(m_services.tokens, m_services.transfer, std::move(urls),
                              [job = shared_from_this(), byDepartment, then](OrgPackages::Downloaded& d) {
            if (job->Cancelled() || d.code != 0) {
                // A download can be complete although the job was cancelled meanwhile. Its
                // archives are not in m_archives yet, so they have to be removed here.
                OrgPackages::Remove(d.archives);
                return job->Finish(-1);
            }
            job->m_archives = std::move(d.archives);
            // The posted step gets its own share in the job, which leaves `job` usable below if
            // the step is refused.
            const bool posted = OrgPackages::Post(
                job->m_services.dispatcher, job,
                [byDepartment](Job& job) {
                    for (const CString& archive : job.m_archives) {
                        OrgPackages::ReadFiles(archive, [&](const CString& text) {
                            if (byDepartment)
                                OrgCodec::ParseMainVCard(text, job.m_domain, job.m_read, job.m_readDepartments);
                            else
                                OrgCodec::ParseChangedVCard(text, job.m_domain, job.m_read);
                        });
                    }
                    job.m_archives.clear();
                    // A package holds thousands of cards: the store's copy and the kept ones are made here,
                    // not on the user-interface thread (the job's steps run one at a time).
                    job.m_toStore = job.m_read;
                    // This must follow the copy above, as it empties m_read. Touching m_vcards on
                    // this thread is possible because no other step of the job runs meanwhile.
                    job.Append(std::move(job.m_read));
                    job.m_read.clear();
                },
                [then](Job& job) {
                    // The cards go to the store before their departments are taken off its list of
                    // those to load. A run that stops between batches thus leaves the remaining
                    // departments listed for a later one.
                    if (!job.m_toStore.empty()) job.m_services.store->SetVCards(std::move(job.m_toStore), {}, nullptr);
                    job.m_toStore.clear();
                    if (!job.m_readDepartments.empty()) job.m_services.store->DelLoadDepartments(job.m_readDepartments, {}, nullptr);
                    job.m_readDepartments.clear();
                    then(job);
                });
            if (!posted) {
                // Finish does not remove archives, and the destructor does nothing once the job is
                // finished, so the files are removed here.
                OrgPackages::Remove(job->m_archives);
                job->m_archives.clear();
                job->Finish(-1);
            }
        });
    }

    void Finish(int result) {
        KX_DCHECK_ON_THREAD(LogicalThread::UI);
        // The cards kept so far are handed over with a failure too; they have already been given
        // to the store.
        VCardUpdateResult r{result, std::move(m_vcards)};
        if (m_owner) {
            m_owner->m_jobs.erase(this);
            // By now a newer run by department may have put its own flag in m_pending; that one
            // must stay, or Cancel could no longer reach the newer job.
            if (m_cancel && m_owner->m_pending == m_cancel) m_owner->m_pending.reset();
            CompleteRequest(m_done, m_context, &r);
        } else {
            delete m_context;
        }
        m_finished = true;
        m_context = nullptr;
    }
    AsyContext* Held() { return new OrgPackages::Hold<Job>(shared_from_this()); }

    VCardUpdater* m_owner;
    // A copy taken from m_owner, which must be declared before it; it serves the job after the
    // updater is gone.
    const OrgPackages::Services m_services = m_owner->m_services;
    Done m_done;
    AsyContext* m_context;
    std::shared_ptr<CancelContext> m_cancel;
    const CString m_domain;
    std::vector<VCard> m_vcards;
    // By department.
    std::vector<CString> m_departmentIds;
    // The index of the first department not yet asked for.
    std::size_t m_position = 0;
    // By time.
    std::int64_t m_now = 0;
    std::int64_t m_startTime = 0;
    int m_startIndex = 0;
    int m_total = 0;
    // Packages: the archives, then what their files held (thread 5 while they are read).
    std::vector<CString> m_archives;
    // Filled by the parsers on thread 5 and emptied at the end of the same step; the next two
    // carry its outcome to the user-interface thread.
    std::vector<VCard> m_read;
    std::vector<VCard> m_toStore;
    std::vector<CString> m_readDepartments;
    bool m_finished = false;
};

VCardUpdater::VCardUpdater(IOrgStorage* store, IOrgProto* proto, ITrdDispatch* dispatcher,
                           FTRAN::IFileTokenService* tokens, IFileTransfer* transfer)
    : m_services{store, proto, dispatcher, tokens, transfer} {}

VCardUpdater::~VCardUpdater() {
    // The run by department stops at its next check; the other jobs go on to their end, but as
    // orphans they no longer call their completions.
    Cancel();
    for (Job* job : m_jobs) job->Orphan();
}

void VCardUpdater::UpdateByDepartment(Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The older job is not dropped: it still ends through its own completion, with -1, when it
    // next checks its flag.
    Cancel();
    m_pending = std::make_shared<CancelContext>();
    std::make_shared<Job>(this, done, context, m_pending)->StartByDepartment();
}

void VCardUpdater::UpdateByTime(Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // No flag is passed, so Cancel and a later run by department leave this job alone.
    std::make_shared<Job>(this, done, context)->StartByTime();
}

void VCardUpdater::GetVCards(const std::vector<CString>& jids, Done done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::make_shared<Job>(this, done, context)->Fetch(jids);
}

void VCardUpdater::Cancel() {
    // The job holds its own share of the flag object, so it still sees the 1 after the updater has
    // let go of its share.
    if (m_pending) m_pending->m_cancel = 1;
    m_pending.reset();
}
