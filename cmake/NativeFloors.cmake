# The native tree's floor plan: every library and deliverable of native/ by floor and component (the one floor
# table; native/README.md tells the rule). A target links only targets of a lower floor, or of its own component
# on its own floor; scripts/check-deps refuses anything else, any link cycle, and a target of native/ that has no floor.
# Test support (native/testing, native/frame and every tests/, fuzz/ and bench/ folder) stands on top: it may
# link any floor, and no floor links it. A target listed here that a preset does not build is left out.
#
#   0  the core
#   1  serialize, file utilities, child processes, HTTP transport, logging, zarn
#   2  settings, schedule, http, msi_supp, simple_database, msi_api, the custom-action framework, service support
#   3  the installer and action-family targets, the programs' parts
#   4  the actions that combine parts of several floor-3 components
#   5  the deliverable shells (the DLLs and programs shipped)

# dirlink_native_floor(FLOOR COMPONENT TARGET...)
function(dirlink_native_floor floor component)
  foreach(target IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY DIRLINK_NATIVE_FLOORS "${target}=${floor}:${component}")
  endforeach()
endfunction()

dirlink_native_floor(0 core native_core native_core_resource_imports native_core_network native_core_portable
                     native_core_zip_portable
                     native_core_hwids)

dirlink_native_floor(1 dezudororo_common dezudororo_serialize dezudororo_file_utils dezudororo_child_process
                     dezudororo_http dezudororo_ipc component_url)
dirlink_native_floor(1 logging logging_api native_logging logging_imports)
dirlink_native_floor(1 zarn zarn_api zarn_common zarn_lib)
dirlink_native_floor(1 corvell corvell_api corvell_catalogue)

dirlink_native_floor(2 settings settings_catalogue settings_stores settings_holder settings_imports)
dirlink_native_floor(2 schedule schedule_catalogue schedule_rpc_client schedule_rpc_server schedule_lib schedule_imports)
dirlink_native_floor(2 http native_http)
dirlink_native_floor(2 inst_supp msi_supp simple_database inst_supp_msi_api fennik_catalogue
                     custom_action_framework custom_action inst_supp_service_supp inst_supp_windows_service
                     http_proxy_settings inst_supp_firewall_rules msi_supp_user users_and_groups_lib
                     inst_supp_folder_permissions users_and_groups_actions anti_tamper_protection_client)
# The installer layer of the component actions, whose temporary folders the uninstaller shares.
dirlink_native_floor(2 inst_supp dezudororo_installer)

# The component actions over that layer: the custom-DLL core and the actions of the applications over it.
dirlink_native_floor(3 component_actions custom_dll_core brimwald_custom_dll
                     post_install_script msexchange_managers_common app_backup_common golvane_install_actions
                     msexchange_common msexchange_discovering msexchange_configuration)
dirlink_native_floor(3 security_custom_dll security_custom_dll)
dirlink_native_floor(3 schedule_custom_dll schedule_custom_dll)
dirlink_native_floor(3 imager_custom_dll imager_custom_dll)
dirlink_native_floor(3 fennik fennik_machine_checks fennik_process_files fennik_factories fennik_startup
                     fennik_connectivity)
dirlink_native_floor(3 golvane golvane_catalogue golvane_options golvane_companions golvane_backends golvane_change_machine)
dirlink_native_floor(3 fennik_proxy fennik_proxy_steps)
dirlink_native_floor(3 brovin brovin_actions brovin_framework_catalogue)
dirlink_native_floor(3 restart_services inst_supp_restart_services)
dirlink_native_floor(3 protected_service protected_service)
dirlink_native_floor(3 anti_tamper_protection anti_tamper_protection)
dirlink_native_floor(3 locked_files inst_supp_locked_files)
dirlink_native_floor(3 upgrade_tool dezudororo_upgrade_client upgrade_tool_actions)
# The component installs of the managed-machine service and the storage server, with the folder grant they share.
dirlink_native_floor(3 brimwald brimwald_helpers security_certs_install brimwald_permissions
                     brimwald_credentials_storage_upgrade)
dirlink_native_floor(3 storage_server prell_permissions)
dirlink_native_floor(3 mulvet mulvet_console)
# The uninstaller's catalogue, engine and application layers.
dirlink_native_floor(3 ruskel ruskel_catalogue ruskel_operations ruskel_inspections ruskel_logic ruskel_log_folder
                     ruskel_ui ruskel_installation_files ruskel_dll_storage ruskel_configuration ruskel_system
                     ruskel_component_state ruskel_package_runner ruskel_msi_properties ruskel_dialogs
                     ruskel_options ruskel_uninstall ruskel_wizard ruskel_application ruskel_startup
                     ruskel_program_catalogue ruskel_resources ruskel_ui_pictures)
dirlink_native_floor(3 ruskel_helper ruskel_helper_launcher ruskel_helper_catalogue)
# The disk environment of an agent, with the storage service and the hypervisor detection it asks.
dirlink_native_floor(3 agent_environment network_storage_vds agent_environment_setup)

# The tray monitor's actions, the service and protection factories, the component and installation steps that
# combine the helper runner, the connectivity records, the custom-DLL core and the machine checks, the mail-server
# agent's information-store description and actions over fennik's machine record, and the managed-machine service
# and storage-server components over the helper runner's directory utilities and the folder grants.
dirlink_native_floor(4 tray_monitor tray_monitor_custom_dll)
dirlink_native_floor(4 fennik_factory_families fennik_service_factories fennik_protection_factories)
dirlink_native_floor(4 uuid_custom uuid_custom_dll)
dirlink_native_floor(4 zentrova zentrova_install_steps)
dirlink_native_floor(4 vm_backup vm_backup_custom_dll esx_agent_custom_dll)
dirlink_native_floor(4 ad_agent ad_discovery ad_agent_custom_dll)
dirlink_native_floor(4 msexchange_agent msexchange_information_store msexchange_agent_custom_dll)
# The storage server's component extends the managed-machine service's.
dirlink_native_floor(4 service_components brimwald_component storage_server_component)

# Each shell a component of its own: no deliverable links another.
foreach(shell logging settings http zarn schedule corvell resource fennik fennik_proxy golvane mulvet brovin
        ruskel_helper ruskel)
  dirlink_native_floor(5 ${shell}_shell ${shell})
endforeach()
