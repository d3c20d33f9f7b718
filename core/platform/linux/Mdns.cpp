/*
 * Announces a set of services under one shared name through the Avahi daemon, and keeps them
 * announced when the name or the host's name changes. publish() creates the poll and the client,
 * fixes the name, and only then starts the poll's thread. From there the client's and the group's
 * callbacks drive everything on that thread: a running client with an empty group leads to add(),
 * and a collision leads to rename() and another add(). The state in Impl is thus touched by one
 * thread at a time, without a mutex of its own.
 */
#include "platform/Mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace platform::mdns {

struct Publisher::Impl {
    // Called on the thread inside publish() as well as on the poll's, and may be empty. It must
    // not destroy the Publisher from the poll's thread, which the destructor stops and waits for.
    std::function<void(const std::string &)> said;
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    std::string name;
    bool v6 = false;
    std::vector<Service> services;

    void say(const std::string &text) const
    {
        if (said)
            said(text);
    }

    /// Adds the services to a group of their own and commits it (on the poll's thread).
    void add()
    {
        // The group is made once and then reused: a new name empties it by a reset instead of
        // replacing it.
        if (group == nullptr)
            group = avahi_entry_group_new(client, &Impl::groupChanged, this);
        if (group == nullptr) {
            say("mDNS: " + std::string(avahi_strerror(avahi_client_errno(client))));
            return;
        }
        // Each round offers all the services again, since they must share one name: if the second
        // collides, the first, already added under the old name, is dropped by the reset too.
        for (;;) {
            int error = 0;
            for (const Service &s : services) {
                AvahiStringList *txt = nullptr;
                for (const std::string &t : s.txt)
                    txt = avahi_string_list_add(txt, t.c_str());
                error = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC,
                                                            v6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET,
                                                            static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                            s.type.c_str(), nullptr, nullptr, s.port, txt);
                // Avahi has copied the list into its request, so it is freed whether the add
                // succeeded or not.
                avahi_string_list_free(txt);
                if (error < 0)
                    break;
            }
            if (error == AVAHI_ERR_COLLISION) { // the name is held on this machine: the next one
                rename();
                avahi_entry_group_reset(group);
                continue;
            }
            // A successful commit only starts the registration; whether the name holds is heard
            // later in groupChanged().
            if (error < 0 || (error = avahi_entry_group_commit(group)) < 0)
                say("mDNS: cannot publish " + name + ": " + avahi_strerror(error));
            return;
        }
    }

    void rename()
    {
        // Avahi proposes the next name, "bench" giving "bench #2" and then "bench #3"; the string
        // is its own allocation, hence avahi_free.
        char *next = avahi_alternative_service_name(name.c_str());
        say("mDNS: the name " + name + " is taken; now " + next);
        name = next;
        avahi_free(next);
    }

    static void groupChanged(AvahiEntryGroup *g, AvahiEntryGroupState state, void *data)
    {
        auto *self = static_cast<Impl *>(data);
        // Avahi may call this before avahi_entry_group_new has returned, when add() has not stored
        // the group yet.
        self->group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: self->say("published on mDNS as " + self->name); break;
        case AVAHI_ENTRY_GROUP_COLLISION: // another host has the name
            self->rename();
            // Without the reset, add() would put the new name beside the entries that still carry
            // the old one.
            avahi_entry_group_reset(g);
            self->add();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->say("mDNS: " + std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING: break;
        }
    }

    static void clientChanged(AvahiClient *c, AvahiClientState state, void *data)
    {
        auto *self = static_cast<Impl *>(data);
        self->client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // Not yet named when it comes inside avahi_client_new: publish() adds them then.
            if (!self->name.empty() && (self->group == nullptr || avahi_entry_group_is_empty(self->group)))
                self->add();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING: // the host's own name changes: publish again once it stands
            // The emptied group is what lets the running case above add the services again.
            if (self->group != nullptr)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->say("mDNS: the Avahi daemon is gone: " + std::string(avahi_strerror(avahi_client_errno(c))));
            break;
        case AVAHI_CLIENT_CONNECTING: break;
        }
    }
};

Publisher::Publisher(std::function<void(const std::string &)> said) : impl(std::make_unique<Impl>())
{
    impl->said = std::move(said);
}

Publisher::~Publisher()
{
    // The thread stops first, so that no callback runs while the client and Impl go away; the poll
    // is freed last because the client uses it.
    if (impl->poll != nullptr)
        avahi_threaded_poll_stop(impl->poll);
    if (impl->client != nullptr)
        avahi_client_free(impl->client); // its group too: the services are withdrawn
    if (impl->poll != nullptr)
        avahi_threaded_poll_free(impl->poll);
}

bool Publisher::publish(const std::string &name, bool v6, const std::vector<Service> &services, std::string &why)
{
    impl->poll = avahi_threaded_poll_new();
    if (impl->poll == nullptr) {
        why = "cannot start";
        return false;
    }
    impl->v6 = v6;
    impl->services = services;
    int error = 0;
    // Until the client runs, its callback comes on this thread, inside avahi_client_new.
    avahi_threaded_poll_lock(impl->poll);
    AvahiClient *c = avahi_client_new(avahi_threaded_poll_get(impl->poll), static_cast<AvahiClientFlags>(0),
                                      &Impl::clientChanged, impl.get(), &error);
    if (c == nullptr) {
        avahi_threaded_poll_unlock(impl->poll);
        // A small board often runs no system bus at all, which Avahi calls a D-Bus error.
        why = error == AVAHI_ERR_NO_DAEMON   ? "no Avahi daemon runs here"
              : error == AVAHI_ERR_DBUS_ERROR ? "no Avahi daemon runs here (no system bus answers)"
                                              : avahi_strerror(error);
        // The callback may have stored a client that avahi_client_new then freed on failing; the
        // destructor would free it again.
        impl->client = nullptr;
        return false;
    }
    impl->client = c;
    const char *host = avahi_client_get_host_name(c);
    std::string n = name;
    // Each %h becomes the host's name: "bench %h" on the host "pi" is published as "bench pi".
    for (std::size_t at; (at = n.find("%h")) != std::string::npos;)
        n.replace(at, 2, host != nullptr ? host : "this machine");
    impl->name = n;
    // If the client is still registering, nothing is added here: clientChanged() does it once the
    // client runs, the name now being set.
    if (avahi_client_get_state(c) == AVAHI_CLIENT_S_RUNNING &&
        (impl->group == nullptr || avahi_entry_group_is_empty(impl->group)))
        impl->add();
    avahi_threaded_poll_unlock(impl->poll);
    avahi_threaded_poll_start(impl->poll);
    return true;
}

} // namespace platform::mdns
