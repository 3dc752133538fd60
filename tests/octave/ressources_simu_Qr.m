## Failing calls of simu_Qr keep nothing: the resident memory stays put
## over many of them, of every kind, and the host goes on working.

%!function kio = resident ()
%!  etat = fileread ("/proc/self/status");
%!  kio = str2double (regexp (etat, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
%!endfunction

%!function appels_echoues (n)
%!  valides = {1, 1, 0.1, 0.01, 2, [0.5 0 1], 2, 0, 7};
%!  echecs = {
%!    {valides{1:8}}
%!    {-1, valides{2:9}}
%!    {valides{1:5}, [0.5 0 0], valides{7:9}}
%!    {valides{1:6}, 9, valides{8:9}}
%!    {valides{1:8}, "graine"}
%!    {1e5, 1e5, 0.5, 1, 2, [0.5 0 1], 2, 0, 1}
%!    {1, 1, 1e-300, 0.1, 2, [0.5 0 1], 2, 0, 1}
%!  };
%!  for k = 1:n
%!    try
%!      [Q, mot] = simu_Qr (echecs{mod (k, numel (echecs)) + 1}{:});
%!      error ("simu_Qr did not fail");
%!    catch err
%!      assert (strncmp (err.identifier, "simu_Qr:", 8), err.message);
%!    end_try_catch
%!  endfor
%!endfunction

%!test
%! appels_echoues (2000);
%! avant = resident ();
%! appels_echoues (50000);
%! assert (resident () - avant < 1024, "%d kB more", resident () - avant);
%! [Q, mot] = simu_Qr (1, 1, 0.1, 0.01, 2, [0.5 0 1], 2, 0, 7);
%! assert (size (Q), [101 101]);
