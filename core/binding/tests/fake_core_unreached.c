/* The entries of a stand-in core that the contract tests must never reach.
 * Defined without the interface header: each one only reports that it was
 * called and ends the process, so its parameters do not matter. */
#include <stdio.h>
#include <unistd.h>

static void reached(const char* name) {
    fprintf(stderr, "fake core: %s was reached\n", name);
    fflush(stderr);
    _exit(3);
}

#define UNREACHED(name) \
    void name(void);    \
    void name(void) { reached(#name); }

UNREACHED(velto_core_buffer_alloc)
UNREACHED(velto_core_buffer_free)
UNREACHED(velto_core_buffer_from_bytes)
UNREACHED(velto_core_buffer_reserve)
UNREACHED(velto_core_fn_clone_dictionary)
UNREACHED(velto_core_fn_clone_llmengine)
UNREACHED(velto_core_fn_clone_pipeline)
UNREACHED(velto_core_fn_clone_session)
UNREACHED(velto_core_fn_clone_snippets)
UNREACHED(velto_core_fn_clone_stateobserver)
UNREACHED(velto_core_fn_clone_sttengine)
UNREACHED(velto_core_fn_clone_textoutput)
UNREACHED(velto_core_fn_constructor_dictionary_new)
UNREACHED(velto_core_fn_constructor_pipeline_new)
UNREACHED(velto_core_fn_constructor_session_new)
UNREACHED(velto_core_fn_constructor_snippets_new)
UNREACHED(velto_core_fn_free_dictionary)
UNREACHED(velto_core_fn_free_llmengine)
UNREACHED(velto_core_fn_free_pipeline)
UNREACHED(velto_core_fn_free_session)
UNREACHED(velto_core_fn_free_snippets)
UNREACHED(velto_core_fn_free_stateobserver)
UNREACHED(velto_core_fn_free_sttengine)
UNREACHED(velto_core_fn_free_textoutput)
UNREACHED(velto_core_fn_func_apply_voice_commands)
UNREACHED(velto_core_fn_func_build_cleanup_prompt)
UNREACHED(velto_core_fn_func_builtin_mode_id)
UNREACHED(velto_core_fn_func_builtin_mode_name)
UNREACHED(velto_core_fn_func_builtin_tone)
UNREACHED(velto_core_fn_func_category_for_bundle)
UNREACHED(velto_core_fn_func_terminal_paste)
UNREACHED(velto_core_fn_func_default_settings)
UNREACHED(velto_core_fn_func_recommend_models)
UNREACHED(velto_core_fn_func_resolve_mode)
UNREACHED(velto_core_fn_func_suggest_sounds_like)
UNREACHED(velto_core_fn_func_tier_for_memory)
UNREACHED(velto_core_fn_func_tier_option)
UNREACHED(velto_core_fn_func_tier_options)
UNREACHED(velto_core_fn_func_voice_commands_supported)
UNREACHED(velto_core_fn_func_whisper_fallback)
UNREACHED(velto_core_fn_method_dictionary_apply)
UNREACHED(velto_core_fn_method_dictionary_terms)
UNREACHED(velto_core_fn_method_llmengine_refine)
UNREACHED(velto_core_fn_method_pipeline_run)
UNREACHED(velto_core_fn_method_session_apply)
UNREACHED(velto_core_fn_method_session_is_idle)
UNREACHED(velto_core_fn_method_session_state)
UNREACHED(velto_core_fn_method_snippets_apply)
UNREACHED(velto_core_fn_method_snippets_triggers)
UNREACHED(velto_core_fn_method_stateobserver_on_state)
UNREACHED(velto_core_fn_method_sttengine_transcribe)
UNREACHED(velto_core_fn_method_textoutput_insert)
