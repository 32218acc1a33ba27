// Test helper: COM objects of the WMI and firewall interfaces whose every method answers E_NOTIMPL, for fakes
// that override what a test needs, with reference counting and QueryInterface for the one interface (and
// IUnknown, IDispatch where it derives from it). Objects start with one reference and delete themselves.
#pragma once

#include <windows.h>

#include <netfw.h>
#include <oaidl.h>
#include <wbemcli.h>

template <typename Interface, bool Dispatch = false>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) || (Dispatch && iid == __uuidof(IDispatch))) {
      this->AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG references_ = 1;
};

#define DIRLINK_DISPATCH_STUBS                                                                           \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {                                           \
    return E_NOTIMPL;                                                                                    \
  }                                                                                                      \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {                              \
    return E_NOTIMPL;                                                                                    \
  }                                                                                                      \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {             \
    return E_NOTIMPL;                                                                                    \
  }                                                                                                      \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
      override {                                                                                         \
    return E_NOTIMPL;                                                                                    \
  }

// Every method of INetFwPolicy2 answers E_NOTIMPL.
class INetFwPolicy2Stub : public ComObject<INetFwPolicy2, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG* /*profile*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                VARIANT_BOOL* /*enabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                VARIANT_BOOL /*enabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                   VARIANT* /*interfaces*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                   VARIANT /*interfaces*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                       VARIANT_BOOL* /*block*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                       VARIANT_BOOL /*block*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                      VARIANT_BOOL* /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                      VARIANT_BOOL /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(
      NET_FW_PROFILE_TYPE2 /*profileType*/, VARIANT_BOOL* /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(
      NET_FW_PROFILE_TYPE2 /*profileType*/, VARIANT_BOOL /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** /*rules*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  get_ServiceRestriction(INetFwServiceRestriction** /*ServiceRestriction*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG /*profileTypesBitmask*/, BSTR /*group*/,
                                            VARIANT_BOOL /*enable*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG /*profileTypesBitmask*/, BSTR /*group*/,
                                               VARIANT_BOOL* /*enabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                     NET_FW_ACTION* /*action*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                     NET_FW_ACTION /*action*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                      NET_FW_ACTION* /*action*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2 /*profileType*/,
                                                      NET_FW_ACTION /*action*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR /*group*/,
                                                            VARIANT_BOOL* /*enabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE* /*modifyState*/) override {
    return E_NOTIMPL;
  }
};

// Every method of INetFwRules answers E_NOTIMPL.
class INetFwRulesStub : public ComObject<INetFwRules, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_Count(LONG* /*count*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* /*rule*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Remove(BSTR /*name*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(BSTR /*name*/, INetFwRule** /*rule*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** /*newEnum*/) override { return E_NOTIMPL; }
};

// Every method of INetFwRule answers E_NOTIMPL.
class INetFwRuleStub : public ComObject<INetFwRule, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* /*name*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR /*name*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* /*desc*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR /*desc*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* /*imagename*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR /*imagename*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR* /*service*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ServiceName(BSTR /*service*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Protocol(LONG* /*protocol*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Protocol(LONG /*protocol*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR* /*ports*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR /*ports*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RemotePorts(BSTR* /*ports*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RemotePorts(BSTR /*ports*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR* /*address*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_LocalAddresses(BSTR /*address*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* /*address*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR /*address*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IcmpTypesAndCodes(BSTR* /*codes*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IcmpTypesAndCodes(BSTR /*codes*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* /*dir*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION /*dir*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT* /*interfaces*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT /*interfaces*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR* /*types*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_InterfaceTypes(BSTR /*types*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Grouping(BSTR* /*context*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Grouping(BSTR /*context*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Profiles(LONG* /*profiles*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Profiles(LONG /*profiles*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL* /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* /*action*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION /*action*/) override { return E_NOTIMPL; }
};

// Every method of INetFwMgr answers E_NOTIMPL.
class INetFwMgrStub : public ComObject<INetFwMgr, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** /*localPolicy*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE* /*profileType*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RestoreDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsPortAllowed(BSTR /*imageFileName*/, NET_FW_IP_VERSION /*ipVersion*/,
                                          LONG /*portNumber*/, BSTR /*localAddress*/,
                                          NET_FW_IP_PROTOCOL /*ipProtocol*/, VARIANT* /*allowed*/,
                                          VARIANT* /*restricted*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsIcmpTypeAllowed(NET_FW_IP_VERSION /*ipVersion*/, BSTR /*localAddress*/,
                                              BYTE /*type*/, VARIANT* /*allowed*/,
                                              VARIANT* /*restricted*/) override {
    return E_NOTIMPL;
  }
};

// Every method of INetFwPolicy answers E_NOTIMPL.
class INetFwPolicyStub : public ComObject<INetFwPolicy, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** /*profile*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE /*profileType*/,
                                             INetFwProfile** /*profile*/) override {
    return E_NOTIMPL;
  }
};

// Every method of INetFwProfile answers E_NOTIMPL.
class INetFwProfileStub : public ComObject<INetFwProfile, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE* /*type*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL* /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(VARIANT_BOOL /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExceptionsNotAllowed(VARIANT_BOOL* /*notAllowed*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_ExceptionsNotAllowed(VARIANT_BOOL /*notAllowed*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(VARIANT_BOOL* /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(VARIANT_BOOL /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL* /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL /*disabled*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  get_RemoteAdminSettings(INetFwRemoteAdminSettings** /*remoteAdminSettings*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IcmpSettings(INetFwIcmpSettings** /*icmpSettings*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts** /*openPorts*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Services(INetFwServices** /*services*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications** /*apps*/) override {
    return E_NOTIMPL;
  }
};

// Every method of INetFwAuthorizedApplications answers E_NOTIMPL.
class INetFwAuthorizedApplicationsStub : public ComObject<INetFwAuthorizedApplications, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_Count(LONG* /*count*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* /*app*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Remove(BSTR /*imageFileName*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(BSTR /*imageFileName*/, INetFwAuthorizedApplication** /*app*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** /*newEnum*/) override { return E_NOTIMPL; }
};

// Every method of INetFwAuthorizedApplication answers E_NOTIMPL.
class INetFwAuthorizedApplicationStub : public ComObject<INetFwAuthorizedApplication, true> {
 public:
  DIRLINK_DISPATCH_STUBS
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* /*name*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR /*name*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ProcessImageFileName(BSTR* /*imageFileName*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR /*imageFileName*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION* /*ipVersion*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION /*ipVersion*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE* /*scope*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE /*scope*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* /*remoteAddrs*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR /*remoteAddrs*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* /*enabled*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL /*enabled*/) override { return E_NOTIMPL; }
};

// Every method of IWbemLocator answers E_NOTIMPL.
class IWbemLocatorStub : public ComObject<IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR /*strNetworkResource*/, const BSTR /*strUser*/,
                                          const BSTR /*strPassword*/, const BSTR /*strLocale*/,
                                          LONG /*lSecurityFlags*/, const BSTR /*strAuthority*/,
                                          IWbemContext* /*pCtx*/, IWbemServices** /*ppNamespace*/) override {
    return E_NOTIMPL;
  }
};

// Every method of IWbemServices answers E_NOTIMPL.
class IWbemServicesStub : public ComObject<IWbemServices> {
 public:
  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR /*strNamespace*/, LONG /*lFlags*/,
                                          IWbemContext* /*pCtx*/, IWbemServices** /*ppWorkingNamespace*/,
                                          IWbemCallResult** /*ppResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* /*pSink*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG /*lFlags*/,
                                            IWbemObjectSink** /*ppResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR /*strObjectPath*/, LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                      IWbemClassObject** /*ppObject*/,
                                      IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR /*strObjectPath*/, LONG /*lFlags*/,
                                           IWbemContext* /*pCtx*/,
                                           IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* /*pObject*/, LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                     IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* /*pObject*/, LONG /*lFlags*/,
                                          IWbemContext* /*pCtx*/,
                                          IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR /*strClass*/, LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                        IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR /*strClass*/, LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                             IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR /*strSuperclass*/, LONG /*lFlags*/,
                                            IWbemContext* /*pCtx*/,
                                            IEnumWbemClassObject** /*ppEnum*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR /*strSuperclass*/, LONG /*lFlags*/,
                                                 IWbemContext* /*pCtx*/,
                                                 IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* /*pInst*/, LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                        IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* /*pInst*/, LONG /*lFlags*/,
                                             IWbemContext* /*pCtx*/,
                                             IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR /*strObjectPath*/, LONG /*lFlags*/,
                                           IWbemContext* /*pCtx*/,
                                           IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR /*strObjectPath*/, LONG /*lFlags*/,
                                                IWbemContext* /*pCtx*/,
                                                IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR /*strFilter*/, LONG /*lFlags*/,
                                               IWbemContext* /*pCtx*/,
                                               IEnumWbemClassObject** /*ppEnum*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR /*strFilter*/, LONG /*lFlags*/,
                                                    IWbemContext* /*pCtx*/,
                                                    IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR /*strQueryLanguage*/, const BSTR /*strQuery*/,
                                      LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                      IEnumWbemClassObject** /*ppEnum*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR /*strQueryLanguage*/, const BSTR /*strQuery*/,
                                           LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                           IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR /*strQueryLanguage*/, const BSTR /*strQuery*/,
                                                  LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                                  IEnumWbemClassObject** /*ppEnum*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR /*strQueryLanguage*/,
                                                       const BSTR /*strQuery*/, LONG /*lFlags*/,
                                                       IWbemContext* /*pCtx*/,
                                                       IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR /*strObjectPath*/, const BSTR /*strMethodName*/,
                                       LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                       IWbemClassObject* /*pInParams*/, IWbemClassObject** /*ppOutParams*/,
                                       IWbemCallResult** /*ppCallResult*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR /*strObjectPath*/, const BSTR /*strMethodName*/,
                                            LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                            IWbemClassObject* /*pInParams*/,
                                            IWbemObjectSink* /*pResponseHandler*/) override {
    return E_NOTIMPL;
  }
};

// Every method of IEnumWbemClassObject answers E_NOTIMPL.
class IEnumWbemClassObjectStub : public ComObject<IEnumWbemClassObject> {
 public:
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Next(LONG /*lTimeout*/, ULONG /*uCount*/, IWbemClassObject** /*apObjects*/,
                                 ULONG* /*puReturned*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG /*uCount*/, IWbemObjectSink* /*pSink*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** /*ppEnum*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Skip(LONG /*lTimeout*/, ULONG /*nCount*/) override { return E_NOTIMPL; }
};

// Every method of IWbemClassObject answers E_NOTIMPL.
class IWbemClassObjectStub : public ComObject<IWbemClassObject> {
 public:
  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** /*ppQualSet*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR /*wszName*/, LONG /*lFlags*/, VARIANT* /*pVal*/, CIMTYPE* /*pType*/,
                                LONG* /*plFlavor*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR /*wszName*/, LONG /*lFlags*/, VARIANT* /*pVal*/,
                                CIMTYPE /*Type*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR /*wszName*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR /*wszQualifierName*/, LONG /*lFlags*/,
                                     VARIANT* /*pQualifierVal*/, SAFEARRAY** /*pNames*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG /*lEnumFlags*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Next(LONG /*lFlags*/, BSTR* /*strName*/, VARIANT* /*pVal*/, CIMTYPE* /*pType*/,
                                 LONG* /*plFlavor*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR /*wszProperty*/,
                                                    IWbemQualifierSet** /*ppQualSet*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** /*ppCopy*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG /*lFlags*/, BSTR* /*pstrObjectText*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG /*lFlags*/, IWbemClassObject** /*ppNewClass*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG /*lFlags*/, IWbemClassObject** /*ppNewInstance*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CompareTo(LONG /*lFlags*/, IWbemClassObject* /*pCompareTo*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR /*wszName*/, BSTR* /*pstrClassName*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR /*strAncestor*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR /*wszName*/, LONG /*lFlags*/,
                                      IWbemClassObject** /*ppInSignature*/,
                                      IWbemClassObject** /*ppOutSignature*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR /*wszName*/, LONG /*lFlags*/,
                                      IWbemClassObject* /*pInSignature*/,
                                      IWbemClassObject* /*pOutSignature*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR /*wszName*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG /*lEnumFlags*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NextMethod(LONG /*lFlags*/, BSTR* /*pstrName*/,
                                       IWbemClassObject** /*ppInSignature*/,
                                       IWbemClassObject** /*ppOutSignature*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR /*wszMethod*/,
                                                  IWbemQualifierSet** /*ppQualSet*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR /*wszMethodName*/, BSTR* /*pstrClassName*/) override {
    return E_NOTIMPL;
  }
};

// Every method of IEnumVARIANT answers E_NOTIMPL.
class IEnumVARIANTStub : public ComObject<IEnumVARIANT> {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG /*celt*/, VARIANT* /*rgVar*/, ULONG* /*pCeltFetched*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG /*celt*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** /*ppEnum*/) override { return E_NOTIMPL; }
};
